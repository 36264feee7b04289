# The Windows build's zip libraries: libzip and libdeflate cross-compiled from Debian's source
# packages (fetched and checked by scripts/setup) against Debian's mingw zlib, the same
# libraries the native build takes from the system. Each is built once, at configure time, into
# a folder named after its version below SIVRA_THIRD_PARTY_DIR; a later configure, of this or
# any other build tree, finds it there and builds nothing.
set(SIVRA_THIRD_PARTY_DIR ${CMAKE_SOURCE_DIR}/build/third-party CACHE PATH
    "Where scripts/setup puts the Debian source packages and where the Windows libraries are built")
set(SIVRA_LIBZIP_VERSION 1.7.3-1)
set(SIVRA_LIBDEFLATE_VERSION 1.14-1)
set(SIVRA_MINGW_ZLIB ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)

if(NOT EXISTS ${SIVRA_MINGW_ZLIB})
  message(FATAL_ERROR "Debian's mingw zlib is missing (${SIVRA_MINGW_ZLIB}): run scripts/setup")
endif()

function(sivra_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command} failed:\n${out}")
  endif()
endfunction()

# Unpacks <name>_<version>.dsc with its Debian patches into <out_var>; dpkg-source checks every
# file against the .dsc again.
function(sivra_unpack_source_package name version out_var)
  set(dsc ${SIVRA_THIRD_PARTY_DIR}/sources/${name}_${version}.dsc)
  if(NOT EXISTS ${dsc})
    message(FATAL_ERROR "${dsc} is missing: run scripts/setup")
  endif()
  set(src ${SIVRA_THIRD_PARTY_DIR}/mingw/src/${name}-${version})
  if(NOT EXISTS ${src}/.unpacked)
    file(REMOVE_RECURSE ${src})
    file(MAKE_DIRECTORY ${SIVRA_THIRD_PARTY_DIR}/mingw/src)
    sivra_run(dpkg-source --no-copy -x ${dsc} ${src})
    file(TOUCH ${src}/.unpacked)
  endif()
  set(${out_var} ${src} PARENT_SCOPE)
endfunction()

function(sivra_build_libdeflate prefix)
  if(EXISTS ${prefix}/.built)
    return()
  endif()
  sivra_unpack_source_package(libdeflate ${SIVRA_LIBDEFLATE_VERSION} src)
  # Its own Makefile knows mingw; only the static library is needed.
  sivra_run(make -C ${src} -j2 CC=${CMAKE_C_COMPILER} AR=x86_64-w64-mingw32-ar "CFLAGS=-O2" libdeflatestatic.lib)
  file(MAKE_DIRECTORY ${prefix}/include ${prefix}/lib)
  file(COPY ${src}/libdeflate.h DESTINATION ${prefix}/include)
  file(COPY_FILE ${src}/libdeflatestatic.lib ${prefix}/lib/libdeflate.a)
  file(TOUCH ${prefix}/.built)
endfunction()

function(sivra_build_libzip prefix)
  if(EXISTS ${prefix}/.built)
    return()
  endif()
  sivra_unpack_source_package(libzip ${SIVRA_LIBZIP_VERSION} src)
  set(build ${SIVRA_THIRD_PARTY_DIR}/mingw/build/libzip-${SIVRA_LIBZIP_VERSION})
  file(REMOVE_RECURSE ${build})
  # Reading zip archives needs zlib only: no other compression, no encryption, no tools.
  sivra_run(${CMAKE_COMMAND} -S ${src} -B ${build} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${prefix} -DBUILD_SHARED_LIBS=OFF
            -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF
            -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
            -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
            -DZLIB_LIBRARY=${SIVRA_MINGW_ZLIB} -DZLIB_INCLUDE_DIR=${CMAKE_FIND_ROOT_PATH}/include)
  sivra_run(${CMAKE_COMMAND} --build ${build} -j2)
  sivra_run(${CMAKE_COMMAND} --install ${build})
  file(TOUCH ${prefix}/.built)
endfunction()

set(libdeflate_prefix ${SIVRA_THIRD_PARTY_DIR}/mingw/libdeflate-${SIVRA_LIBDEFLATE_VERSION})
set(libzip_prefix ${SIVRA_THIRD_PARTY_DIR}/mingw/libzip-${SIVRA_LIBZIP_VERSION})
sivra_build_libdeflate(${libdeflate_prefix})
sivra_build_libzip(${libzip_prefix})

add_library(sivra_mingw_zlib STATIC IMPORTED GLOBAL)
set_target_properties(sivra_mingw_zlib PROPERTIES IMPORTED_LOCATION ${SIVRA_MINGW_ZLIB})
add_library(sivra_mingw_libdeflate STATIC IMPORTED GLOBAL)
set_target_properties(sivra_mingw_libdeflate PROPERTIES
  IMPORTED_LOCATION ${libdeflate_prefix}/lib/libdeflate.a
  INTERFACE_INCLUDE_DIRECTORIES ${libdeflate_prefix}/include)
add_library(sivra_mingw_libzip STATIC IMPORTED GLOBAL)
set_target_properties(sivra_mingw_libzip PROPERTIES
  IMPORTED_LOCATION ${libzip_prefix}/lib/libzip.a
  INTERFACE_INCLUDE_DIRECTORIES ${libzip_prefix}/include
  INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC
  INTERFACE_LINK_LIBRARIES sivra_mingw_zlib)
add_library(sivra::zip ALIAS sivra_mingw_libzip)
add_library(sivra::deflate ALIAS sivra_mingw_libdeflate)
add_library(sivra::zlib ALIAS sivra_mingw_zlib)
