# Writes a FAT disk image (no partition table, as on removable media) whose
# bytes follow from the files it holds and one point in time only, so that
# two builds of the same sources give the same image:
#   cmake -DOUTPUT=img -DSIZE_KIB=n -DLABEL=name -DEPOCH_FILE=file
#         "-DFILES=DEST=SRC;DEST=SRC;..." -DMKFS_FAT=.. -DMMD=.. -DMCOPY=..
#         -P WriteBootDisk.cmake
# DEST is the path on the volume (folders are made as needed), SRC the file
# to copy. The files are written in the order given, which fixes their
# directory entries and clusters. The volume ID is the point in time (as
# mkfs.fat would take it from the clock) and every file and folder carries
# that time. Written to OUTPUT.tmp first, so that a failed step never leaves
# a half-filled image behind.
cmake_minimum_required(VERSION 3.20)
foreach(VAR OUTPUT SIZE_KIB LABEL EPOCH_FILE FILES MKFS_FAT MMD MCOPY)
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
# --invariant: no clock time or random number in the boot sector and root
# folder; -i then gives the volume ID.
run(${MKFS_FAT} --invariant -i ${VOLUME_ID} -C -n ${LABEL} ${TMP} ${SIZE_KIB})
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
    run(${MTOOLS} ${MMD} -i ${TMP} ::/${PART})
  endforeach()
  run(${MTOOLS} ${MCOPY} -i ${TMP} ${SRC} ::/${DEST})
endforeach()
file(RENAME "${TMP}" "${OUTPUT}")
