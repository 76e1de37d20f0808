# The window: building it, typing a reply, switching screens, a worker's post reaching it.
tovrin_add_bench(ui_bench
    SOURCES ui/ui_bench.cpp
    LIBS tovrin_ui Qt6::Widgets)
