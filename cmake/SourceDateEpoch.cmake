# Writes the build's point in time, in seconds since 1970, to OUTPUT: the
# SOURCE_DATE_EPOCH of the environment if set, else the date of the last
# commit of the source tree, else 1980-01-01 (a tree without its history).
# Everything dated in the build output takes this time, never the clock,
# so that two builds of the same commit are byte-identical. OUTPUT is
# rewritten only when the time changes, so that nothing dated is rebuilt
# for nothing.
#   cmake -DSOURCE_DIR=dir -DOUTPUT=file [-DGIT=git] -P SourceDateEpoch.cmake
cmake_minimum_required(VERSION 3.20)
foreach(VAR SOURCE_DIR OUTPUT)
  if(NOT DEFINED ${VAR})
    message(FATAL_ERROR "SourceDateEpoch: ${VAR} is not set")
  endif()
endforeach()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a number of seconds since 1970, not \"${EPOCH}\"")
  endif()
else()
  set(EPOCH "")
  if(GIT)
    # safe.directory: a clone owned by another user (CI builds as root)
    # still yields its date.
    execute_process(COMMAND ${GIT} -c safe.directory=${SOURCE_DIR} -C ${SOURCE_DIR} log -1 --format=%ct
                    OUTPUT_VARIABLE EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE RC)
    if(NOT RC EQUAL 0 OR NOT EPOCH MATCHES "^[0-9]+$")
      set(EPOCH "")
    endif()
  endif()
  if(EPOCH STREQUAL "")
    set(EPOCH 315532800)
  endif()
endif()

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" OLD)
  if(OLD STREQUAL "${EPOCH}\n")
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${EPOCH}\n")
