# Writes the flasher's image as a C++ byte array (IN: the .bin, OUT: the .cpp), refusing an
# image larger than the 4 KB the loader sets aside for it.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
if(size GREATER 4096)
  message(FATAL_ERROR "the RAM flasher is ${size} bytes, more than 4096")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUT} "// Generated from flasher.bin by embed.cmake.\n"
  "#include \"flasher/flasher_image.h\"\n\n"
  "namespace varnel::flasher {\n\n"
  "const uint8_t kImage[] = {\n    ${bytes}\n};\n"
  "const size_t kImageSize = sizeof kImage;\n\n"
  "}  // namespace varnel::flasher\n")
