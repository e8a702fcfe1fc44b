# Writes a partitioned disk image: an MBR with one partition of type 0xEF
# (EFI System) starting at 1 MiB, holding a FAT volume of SIZE_KIB. U-Boot's
# distro boot scans partitions only, OVMF boots either; stick-writing tools
# and some firmware setups expect a partition table too. Its bytes follow
# from the files it holds and one point in time only, so that two builds of
# the same sources give the same image (the disk identifier is fixed, not
# sfdisk's random one):
#   cmake -DOUTPUT=img -DSIZE_KIB=n -DLABEL=name -DEPOCH_FILE=file
#         "-DFILES=DEST=SRC;DEST=SRC;..." -DMKFS_FAT=.. -DMMD=.. -DMCOPY=..
#         -DSFDISK=.. -P WriteBootDisk.cmake
# Readers find the volume at the partition's start, read from the table
# (mtools take it as -i IMG@@BYTES).
# DEST is the path on the volume (folders are made as needed), SRC the file
# to copy. The files are written in the order given, which fixes their
# directory entries and clusters. The volume ID is the point in time (as
# mkfs.fat would take it from the clock) and every file and folder carries
# that time. Written to OUTPUT.tmp first, so that a failed step never leaves
# a half-filled image behind.
cmake_minimum_required(VERSION 3.20)
foreach(VAR OUTPUT SIZE_KIB LABEL EPOCH_FILE FILES MKFS_FAT MMD MCOPY SFDISK)
  if(NOT DEFINED ${VAR})
    message(FATAL_ERROR "WriteBootDisk: ${VAR} is not set")
  endif()
endforeach()

file(READ "${EPOCH_FILE}" EPOCH)
string(STRIP "${EPOCH}" EPOCH)
# FAT dates run from 1980-01-01 to 2107-12-31; mtools writes nonsense for a
# time outside them (1970 comes out as 2098).
if(EPOCH LESS 315532800)
  set(EPOCH 315532800)
elseif(EPOCH GREATER 4354819198)
  set(EPOCH 4354819198)
endif()
math(EXPR VOLUME_ID "${EPOCH} & 0xFFFFFFFF" OUTPUT_FORMAT HEXADECIMAL)
string(REPLACE "0x" "" VOLUME_ID "${VOLUME_ID}")

# FAT times are local times: mtools writes them in UTC, whatever the
# builder's time zone.
set(MTOOLS ${CMAKE_COMMAND} -E env MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=${EPOCH})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE RC OUTPUT_QUIET)
  if(NOT RC EQUAL 0)
    string(REPLACE ";" " " SHOWN "${ARGN}")
    message(FATAL_ERROR "WriteBootDisk: failed (${RC}): ${SHOWN}")
  endif()
endfunction()

set(TMP "${OUTPUT}.tmp")
file(REMOVE "${TMP}")
# The partition's first sector, 1 MiB in: where partitioning tools align.
set(PARTITION_START 2048)
math(EXPR PARTITION_SECTORS "${SIZE_KIB} * 2")
# --invariant: no clock time or random number in the boot sector and root
# folder; -i then gives the volume ID. --offset writes the volume at the
# partition (the file grows by it), -h says so in the volume's own record.
run(${MKFS_FAT} --invariant -i ${VOLUME_ID} --offset ${PARTITION_START} -h ${PARTITION_START} -C -n ${LABEL} ${TMP}
    ${SIZE_KIB})
# The disk identifier is the volume ID: fixed by the point in time.
set(TABLE "${TMP}.sfdisk")
file(WRITE "${TABLE}" "label: dos\nlabel-id: 0x${VOLUME_ID}\nunit: sectors\n\n"
     "start=${PARTITION_START}, size=${PARTITION_SECTORS}, type=ef\n")
execute_process(COMMAND ${SFDISK} --quiet --no-reread --no-tell-kernel --wipe never --wipe-partitions never ${TMP}
                INPUT_FILE "${TABLE}" RESULT_VARIABLE RC OUTPUT_QUIET ERROR_VARIABLE SFDISK_SAID)
file(REMOVE "${TABLE}")
if(NOT RC EQUAL 0)
  message(FATAL_ERROR "WriteBootDisk: sfdisk failed (${RC}): ${SFDISK_SAID}")
endif()
math(EXPR PARTITION_BYTES "${PARTITION_START} * 512")
set(VOLUME "${TMP}@@${PARTITION_BYTES}")
set(MADE)
foreach(ENTRY ${FILES})
  if(NOT ENTRY MATCHES "^([^=]+)=(.+)$")
    message(FATAL_ERROR "WriteBootDisk: \"${ENTRY}\" is not DEST=SRC")
  endif()
  set(DEST "${CMAKE_MATCH_1}")
  set(SRC "${CMAKE_MATCH_2}")
  get_filename_component(DIR "${DEST}" DIRECTORY)
  set(PARTS)
  while(NOT DIR STREQUAL "" AND NOT DIR IN_LIST MADE)
    list(PREPEND PARTS "${DIR}")
    list(APPEND MADE "${DIR}")
    get_filename_component(DIR "${DIR}" DIRECTORY)
  endwhile()
  foreach(PART ${PARTS})
    run(${MTOOLS} ${MMD} -i ${VOLUME} ::/${PART})
  endforeach()
  run(${MTOOLS} ${MCOPY} -i ${VOLUME} ${SRC} ::/${DEST})
endforeach()
file(RENAME "${TMP}" "${OUTPUT}")
