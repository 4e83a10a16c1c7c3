// The viewer's files, built into the program with the assembler's .incbin.
// The build writes viewer_files.inc: one VIEWER_FILE(index, name, path,
// sha256) line per file, taken from the npm package swagger-ui-dist; a
// changed file changes its digest there, so the object is rebuilt.
#include "platform/swagger_ui/swagger_ui.h"

#include <cstdint>

#define VIEWER_FILE(n, name, path, digest)                                                          \
    asm(".pushsection .rodata\n"                                                                     \
        ".balign 16\n"                                                                               \
        ".globl platform_swagger_ui_file_" #n "\n"                                                   \
        ".hidden platform_swagger_ui_file_" #n "\n"                                                  \
        "platform_swagger_ui_file_" #n ":\n"                                                         \
        ".incbin \"" path "\"\n"                                                                     \
        "platform_swagger_ui_file_" #n "_end:\n"                                                     \
        ".balign 8\n"                                                                                \
        ".globl platform_swagger_ui_file_" #n "_size\n"                                              \
        ".hidden platform_swagger_ui_file_" #n "_size\n"                                             \
        "platform_swagger_ui_file_" #n "_size:\n"                                                    \
        ".quad platform_swagger_ui_file_" #n "_end - platform_swagger_ui_file_" #n "\n"              \
        ".popsection\n");                                                                            \
    extern "C" const char platform_swagger_ui_file_##n[];                                            \
    extern "C" const std::uint64_t platform_swagger_ui_file_##n##_size;
#include "viewer_files.inc"
#undef VIEWER_FILE

namespace platform::swagger_ui {

namespace {

std::string_view content_type_of(std::string_view name) {
    if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
    if (name.ends_with(".css")) return "text/css; charset=utf-8";
    if (name.ends_with(".png")) return "image/png";
    if (name.ends_with(".html")) return "text/html; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

const std::vector<File>& files() {
    static const std::vector<File> all = {
#define VIEWER_FILE(n, name, path, digest)                                                          \
    File{name, content_type_of(name),                                                               \
         std::string_view(platform_swagger_ui_file_##n,                                             \
                          static_cast<std::size_t>(platform_swagger_ui_file_##n##_size)),           \
         "\"" digest "\""},
#include "viewer_files.inc"
#undef VIEWER_FILE
    };
    return all;
}

}  // namespace platform::swagger_ui
