# The decoders' fuzz targets: the inflater in both modes, and the PNG decoder with the
# converters run on whatever it decodes.
quarn_fuzz(fuzz_inflate ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_inflate.cpp LIBS quarn_image)
quarn_fuzz(fuzz_png ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_png.cpp LIBS quarn_image)
