# Writes OUTPUT, a C++ source defining vb::SYMBOL as the text of INPUT (a raw string), only when that
# changes (cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed_text.cmake).
file(READ ${INPUT} text)
set(source "// Built from ${INPUT}; do not edit.\nnamespace vb {\nextern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = R\"vbtext(${text})vbtext\";\n}  // namespace vb\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} before)
  if(before STREQUAL source)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${source}")
