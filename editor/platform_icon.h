// The window the application icon goes to. SqSetMacDockIcon (platform.h)
// keeps its one-argument contract; on Linux there is no dock, so the entry
// registers its GLFW window here first and the icon becomes that window's.
#pragma once

struct GLFWwindow;

// Registers (or, with null, forgets) the window SqSetMacDockIcon acts on.
void SqSetIconWindow(GLFWwindow* window);
