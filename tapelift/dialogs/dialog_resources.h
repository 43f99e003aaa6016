#pragma once
// The pictures of the dialogs, drawn as SVG and built into the dialogs library.

#include <QIcon>
#include <QString>

namespace tapelift::dialogs {

// Registers the library's resource file; safe to call any number of times. A static library's resource
// object is only linked in when something calls its initialiser, so every dialog calls this first.
void ensure_resources();

// ":/tapelift/<name>.svg", e.g. "ok" or "tapelift".
QString picture_path(const QString& name);
QIcon picture(const QString& name);

}  // namespace tapelift::dialogs
