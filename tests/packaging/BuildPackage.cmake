# Test fixture: the Debian package of the build folder, made by CPack into a
# folder of its own (as scripts/package makes it, without building first).
# Usage: cmake -DBUILD_DIR=... -DOUT=... -P BuildPackage.cmake
file(REMOVE_RECURSE ${OUT})
get_filename_component(cmake_bin ${CMAKE_COMMAND} DIRECTORY)
execute_process(
  COMMAND ${cmake_bin}/cpack --config ${BUILD_DIR}/CPackConfig.cmake -G DEB -B ${OUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${result}")
endif()
