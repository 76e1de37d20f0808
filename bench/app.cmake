# The whole program in one process (App, offscreen, SDL's dummy driver) against the fake
# services: exchanges (memory, our time per exchange, GUI-thread gaps), the typing run,
# STOP / >>BACK to silence, and peak memory against hostile peers. Run by bench/run, which
# makes the test audio and starts the fakes.
add_library(tovrin_bench_app_rig STATIC app/app_rig.cpp)
target_link_libraries(tovrin_bench_app_rig PUBLIC tovrin_app SDL2::SDL2 SDL2_mixer::SDL2_mixer
    Qt6::Widgets)
tovrin_warnings(tovrin_bench_app_rig)
foreach(name exchange_bench typing_bench stop_bench hostile_bench fast_bench)
    add_executable(${name} app/${name}.cpp)
    target_link_libraries(${name} PRIVATE tovrin_bench_app_rig)
    tovrin_warnings(${name})
endforeach()
