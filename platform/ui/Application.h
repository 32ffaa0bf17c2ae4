#pragma once
// Application: the GUI application object of a program with windows. Create one on the main thread
// before any window; that thread becomes the GUI thread.
#include <memory>

namespace kf::ui {

class Application {
public:
    // argc must outlive the object (the toolkit keeps a reference to it).
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs the event loop until quit; answers quit's code.
    int exec();
    // Whether the process has its application object, so that windows can be made. Any thread.
    static bool exists();
    // Ends exec with the code (from any thread).
    static void quit(int code = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kf::ui
