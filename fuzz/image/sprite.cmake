# The player sprite loader.
quarn_fuzz(fuzz_sprite ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sprite.cpp LIBS quarn_image)
