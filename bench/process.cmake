# The real program as a process: start-up, CPU idle and listening, window closed -> exit.
add_executable(process_bench process/process_bench.cpp process/child_process.cpp)
target_link_libraries(process_bench PRIVATE Threads::Threads)
tovrin_warnings(process_bench)
