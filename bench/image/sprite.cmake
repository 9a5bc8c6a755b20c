# LoadPlayer of the demo sprite that the demo_data target writes.
quarn_bench(sprite_bench ${CMAKE_CURRENT_SOURCE_DIR}/sprite_bench.cpp LIBS quarn_image)
target_compile_definitions(sprite_bench PRIVATE QUARN_DATA_DIR="${QUARN_DATA_DIR}")
if(TARGET demo_data)
  add_dependencies(sprite_bench demo_data)
endif()
