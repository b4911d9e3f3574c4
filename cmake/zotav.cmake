# Helpers shared by the folders' CMakeLists.

# An object library of every .cpp in DIR except those listed in EXCLUDE. The library's own
# headers in DIR are PRIVATE to it; its interface is the folder DIR/include (or INTERFACE_DIR,
# for a layer whose every header serves the layers above), which it gives PUBLIC, with the
# interfaces of the libraries in LINKS. So code that includes a header across the layers
# fails to compile. A folder whose code has not been written yet gives an empty interface
# library, so dependants still configure.
function(zotav_object_library name dir)
  cmake_parse_arguments(ARG "" "INTERFACE_DIR" "EXCLUDE;LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${dir}/${ex})
  endforeach()
  if(ARG_INTERFACE_DIR)
    set(interface ${ARG_INTERFACE_DIR})
  elseif(EXISTS ${dir}/include)
    set(interface ${dir}/include)
  endif()
  if(srcs)
    add_library(${name} OBJECT ${srcs})
    target_include_directories(${name} PRIVATE ${dir})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(interface)
    target_include_directories(${name} ${scope} ${interface})
  endif()
  target_link_libraries(${name} ${scope} ${ARG_LINKS} zorpc zosupp PkgConfig::ODBC ${CRYPT_LIB}
    Threads::Threads)
endfunction()

# The private header folders of the layers, for the tests and fuzz targets that reach inside
# them.
set(ZOTAV_LAYER_HEADERS ${CMAKE_SOURCE_DIR}/base ${CMAKE_SOURCE_DIR}/server
  ${CMAKE_SOURCE_DIR}/service ${CMAKE_SOURCE_DIR}/admin_http)
