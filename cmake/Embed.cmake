# sivra_embed(<target> <symbol> <file>)
# Adds to <target> a read-only byte array with the contents of <file>, placed by the assembler
# (.incbin), so the compiler never holds the data as a C array and the program never copies it.
# The generated header "embed/<symbol>.h" declares `std::span<const std::byte> <symbol>()`.
function(sivra_embed target symbol file)
  get_filename_component(abs "${file}" ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/embed)
  file(MAKE_DIRECTORY ${dir}/embed)
  if(WIN32)
    set(section ".section .rdata,\\\"dr\\\"")
    set(restore ".text")
  else()
    set(section ".pushsection .rodata.${symbol},\\\"a\\\",@progbits")
    set(restore ".popsection")
  endif()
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
