# Test fixture: a fresh install of the build folder into a scratch root, as
# `DESTDIR=ROOT cmake --install BUILD_DIR --prefix /usr` leaves it.
# Usage: cmake -DBUILD_DIR=... -DROOT=... -P InstallIntoScratchRoot.cmake
file(REMOVE_RECURSE ${ROOT})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${ROOT} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
