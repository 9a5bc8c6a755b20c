# The player sprite loader; zlib makes the test streams.
find_package(ZLIB REQUIRED)
quarn_test(sprite_test ${CMAKE_CURRENT_SOURCE_DIR}/sprite_test.cpp LIBS quarn_image ZLIB::ZLIB)
