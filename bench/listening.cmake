# Listening: the detector's and the encoder's cost per second of audio, and the CPU that
# listening to silence takes (SDL's dummy driver unless SDL_AUDIODRIVER says otherwise).
tovrin_add_bench(listening_bench
    SOURCES listening_bench.cpp
    LIBS tovrin_voice)
