# cmake -DBASE=DIR -DFILES=a;b;... -DOUTPUT=FILE -P WriteChecksums.cmake
# Writes FILE in sha256sum's format: "<sha256>  <path relative to DIR>" per
# file, in the order given.
set(LINES "")
foreach(F ${FILES})
  file(SHA256 ${F} HASH)
  file(RELATIVE_PATH NAME ${BASE} ${F})
  string(APPEND LINES "${HASH}  ${NAME}\n")
endforeach()
file(WRITE ${OUTPUT}.new "${LINES}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
