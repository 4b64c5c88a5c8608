# The in-tree callers of the public interface, built and run as tests.
# A program that uses the library as an outside caller does: public headers, shared library.
add_executable(tarvel_consumer ${PROJECT_SOURCE_DIR}/tests/consumer/consumer.cpp)
target_link_libraries(tarvel_consumer PRIVATE tarvel tarvel_warnings)
if(WIN32)
  target_link_libraries(tarvel_consumer PRIVATE oleaut32)
endif()
# A C caller of tarvel/capi.h, in the oldest C the header keeps to.
add_executable(tarvel_c_consumer ${PROJECT_SOURCE_DIR}/tests/consumer/c_consumer.c)
target_link_libraries(tarvel_c_consumer PRIVATE tarvel)
if(WIN32)
  target_link_libraries(tarvel_c_consumer PRIVATE oleaut32)
  set_target_properties(tarvel_c_consumer PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(tarvel_c_consumer PRIVATE -Wall -Wextra)
else()
  set_target_properties(tarvel_c_consumer PROPERTIES C_STANDARD 90 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
  target_compile_options(tarvel_c_consumer PRIVATE -Wall -Wextra -pedantic)
endif()
if(TARVEL_WERROR)
  target_compile_options(tarvel_c_consumer PRIVATE -Werror)
endif()
if(TARVEL_SANITIZE)
  # The instrumented C++ library needs the sanitizers' C++ run-time, which the C++ driver links.
  set_target_properties(tarvel_c_consumer PROPERTIES LINKER_LANGUAGE CXX)
endif()
add_test(NAME tarvel_consumer COMMAND tarvel_consumer)
add_test(NAME tarvel_c_consumer COMMAND tarvel_c_consumer)
if(NOT WIN32)
  # The shared library's soname and its plain exports: the entry points and the prefixed OLE helpers.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME tarvel_so_exports
           COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tests/consumer/so_check.py ${CMAKE_READELF}
                   ${CMAKE_NM} $<TARGET_FILE:tarvel> ${PROJECT_VERSION_MAJOR})
endif()
