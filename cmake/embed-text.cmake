# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DSYMBOL=NAME -P embed-text.cmake
# Writes a C++ source that holds the bytes of INPUT as the array
# quillhost::NAME (with a 0 byte after them) and its length as NAME##Size,
# so that a text file of the tree ships inside a program unchanged.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 16 bytes a line, each as 0xHH.
string(REGEX REPLACE "([0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f])" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Made at build time from ${name} by cmake/embed-text.cmake; edit ${name}.\n"
  "#include <cstddef>\n\n"
  "namespace quillhost {\n"
  "extern const unsigned char ${SYMBOL}[] = {\n${bytes}\n0};\n"
  "extern const size_t ${SYMBOL}Size = ${size};\n"
  "}  // namespace quillhost\n")
# Only a changed text touches the source, so nothing else rebuilds.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
