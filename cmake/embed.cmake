# Turns one file into a C++ source that holds its bytes: run with
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -DNAMESPACE=ns -P embed.cmake
# The source defines `ns::name` as a std::span<const unsigned char> over the bytes (a NUL follows them,
# outside the span, so text can be used as a C string too).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],){32}" "\\0\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <cstddef>\n#include <span>\n"
"namespace ${NAMESPACE} {\n"
"namespace { alignas(16) const unsigned char bytes[] = {\n${bytes}0x00};\n}\n"
"extern const std::span<const unsigned char> ${SYMBOL};\n"
"const std::span<const unsigned char> ${SYMBOL}{bytes, ${size}};\n"
"}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
