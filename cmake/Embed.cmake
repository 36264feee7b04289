# The assembler lines that open a read-only data section for <symbol> and go back afterwards,
# in `section` and `restore` of the caller.
function(_sivra_embed_section symbol)
  if(WIN32)
    set(section ".section .rdata,\\\"dr\\\"" PARENT_SCOPE)
    set(restore ".text" PARENT_SCOPE)
  else()
    set(section ".pushsection .rodata.${symbol},\\\"a\\\",@progbits" PARENT_SCOPE)
    set(restore ".popsection" PARENT_SCOPE)
  endif()
endfunction()

# sivra_embed(<target> <symbol> <file>)
# Adds to <target> a read-only byte array with the contents of <file>, placed by the assembler
# (.incbin), so the compiler never holds the data as a C array and the program never copies it.
# The generated header "embed/<symbol>.h" declares `std::span<const std::byte> <symbol>()`.
function(sivra_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embed)
  file(MAKE_DIRECTORY ${dir}/embed)
  _sivra_embed_section(${symbol})
  file(CONFIGURE OUTPUT ${dir}/embed/${symbol}.h CONTENT
"#pragma once
#include <cstddef>
#include <span>
std::span<const std::byte> ${symbol}();
")
  file(CONFIGURE OUTPUT ${dir}/${symbol}.cpp CONTENT
"#include \"embed/${symbol}.h\"
__asm__(
    \"${section}\\n\"
    \".globl ${symbol}_begin\\n\"
    \".globl ${symbol}_end\\n\"
    \".balign 16\\n\"
    \"${symbol}_begin:\\n\"
    \".incbin \\\"${abs}\\\"\\n\"
    \"${symbol}_end:\\n\"
    \".byte 0\\n\"
    \"${restore}\\n\");
extern \"C\" const std::byte ${symbol}_begin[];
extern \"C\" const std::byte ${symbol}_end[];
std::span<const std::byte> ${symbol}() { return {${symbol}_begin, ${symbol}_end}; }
")
  target_sources(${target} PRIVATE ${dir}/${symbol}.cpp)
  target_include_directories(${target} PUBLIC ${dir})
  set_source_files_properties(${dir}/${symbol}.cpp PROPERTIES OBJECT_DEPENDS ${abs})
endfunction()

# sivra_embed_tree(<target> <symbol> <dir>)
# Embeds every file below <dir> the same way; the generated header "embed/<symbol>.h" declares
# `std::span<const base::EmbeddedFile> <symbol>()`, the files in byte order of their paths, each
# path relative to <dir> with a leading "/". Files added to or removed from <dir> are picked up
# at the next build.
function(sivra_embed_tree target symbol dir)
  get_filename_component(root "${dir}" ABSOLUTE)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
  list(SORT files)
  set(gen ${CMAKE_CURRENT_BINARY_DIR}/embed)
  file(MAKE_DIRECTORY ${gen}/embed)
  _sivra_embed_section(${symbol})
  set(asm "")
  set(decls "")
  set(rows "")
  set(index 0)
  set(depends "")
  foreach(rel IN LISTS files)
    set(label "${symbol}_${index}")
    string(APPEND asm "    \".globl ${label}_begin\\n.globl ${label}_end\\n.balign 16\\n${label}_begin:\\n.incbin \\\"${root}/${rel}\\\"\\n${label}_end:\\n\"\n")
    string(APPEND decls "extern \"C\" const std::byte ${label}_begin[];\nextern \"C\" const std::byte ${label}_end[];\n")
    string(APPEND rows "    {\"/${rel}\", {${label}_begin, ${label}_end}},\n")
    list(APPEND depends ${root}/${rel})
    math(EXPR index "${index} + 1")
  endforeach()
  file(CONFIGURE OUTPUT ${gen}/embed/${symbol}.h CONTENT
"#pragma once
#include <span>
#include \"base/embed.h\"
std::span<const base::EmbeddedFile> ${symbol}();
")
  file(CONFIGURE OUTPUT ${gen}/${symbol}.cpp CONTENT
"#include \"embed/${symbol}.h\"
__asm__(
    \"${section}\\n\"
${asm}    \".byte 0\\n\"
    \"${restore}\\n\");
${decls}
namespace {
const base::EmbeddedFile kFiles[] = {
${rows}    {\"\", {}},
};
}  // namespace
std::span<const base::EmbeddedFile> ${symbol}() { return std::span(kFiles, std::size(kFiles) - 1); }
")
  target_sources(${target} PRIVATE ${gen}/${symbol}.cpp)
  target_include_directories(${target} PUBLIC ${gen})
  set_source_files_properties(${gen}/${symbol}.cpp PROPERTIES OBJECT_DEPENDS "${depends}")
endfunction()
