# The decoders beside zlib and libpng in the same run: inflate throughput, PNG decode speed.
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
quarn_bench(decoders_bench ${CMAKE_CURRENT_SOURCE_DIR}/decoders_bench.cpp
            LIBS quarn_image ZLIB::ZLIB PNG::PNG)
