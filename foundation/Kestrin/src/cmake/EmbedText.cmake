# Writes OUTPUT, a C++ source that defines the constant NAME (with its
# namespaces) as the text of INPUT, byte for byte.
file(READ "${INPUT}" text)
set(delimiter "KESTRIN_EMBEDDED")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; edit that file instead.\n"
"#include \"BuiltInToolDefinitions.h\"\n"
"\n"
"namespace tarvo {\n"
"namespace kestrin {\n"
"namespace conf {\n"
"\n"
"const char* const ${NAME} = R\"${delimiter}(${text})${delimiter}\";\n"
"\n"
"} // namespace conf\n"
"} // namespace kestrin\n"
"} // namespace tarvo\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
