# The decoders: DEFLATE inflater with the sprite header mode, PNG decoder, pixel converters.
list(APPEND QUARN_IMAGE_SOURCES
     ${CMAKE_CURRENT_SOURCE_DIR}/inflate.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/upng.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/rgba8.cpp)
