# Helpers shared by the folders' CMakeLists.

# An object library of every .cpp in DIR except those listed in EXCLUDE. A folder whose code
# has not been written yet gives an empty interface library, so dependants still configure.
function(zotav_object_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${dir}/${ex})
  endforeach()
  if(srcs)
    add_library(${name} OBJECT ${srcs})
    target_include_directories(${name} PUBLIC ${dir})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${CMAKE_SOURCE_DIR}/base ${CMAKE_SOURCE_DIR}/server ${CMAKE_SOURCE_DIR}/service
    ${CMAKE_SOURCE_DIR}/admin_http)
  target_link_libraries(${name} ${scope} zorpc zosupp PkgConfig::ODBC ${CRYPT_LIB} Threads::Threads)
endfunction()
