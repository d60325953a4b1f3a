#pragma once

#include <QString>

class QVTKOpenGLNativeWidget;
class QWidget;
class vtkRenderer;

namespace caryndel::views {

// Empty when an OpenGL context suitable for the 3D views (OpenGL 3.2 core
// or later) can be made on this display; otherwise what is missing, for a
// message. Creating a VTK widget without one would end the program.
QString OpenGLProblem();

// Makes the surface format VTK's Qt widget needs the application default.
// Programs call it before constructing their QApplication.
void SetDefaultSurfaceFormat();

// A new VTK widget with its own render window showing renderer, as a child
// of parent, enabled.
QVTKOpenGLNativeWidget* MakeVtkWidget(QWidget* parent, const QString& objectName, vtkRenderer* renderer);

} // namespace caryndel::views
