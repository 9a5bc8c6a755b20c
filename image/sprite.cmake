# The player sprite loader.
list(APPEND QUARN_IMAGE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sprite.cpp)
