# The decoders: inflate against zlib, PNG against libpng, the pixel converters.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
quarn_test(decoders_test
           ${CMAKE_CURRENT_SOURCE_DIR}/inflate_test.cpp
           ${CMAKE_CURRENT_SOURCE_DIR}/png_test.cpp
           ${CMAKE_CURRENT_SOURCE_DIR}/rgba8_test.cpp
           LIBS quarn_image ZLIB::ZLIB PNG::PNG)
