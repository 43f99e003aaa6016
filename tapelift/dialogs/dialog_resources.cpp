/*
 * Registers the built-in SVG resources once and turns picture names into resource paths and icons.
 */
#include "tapelift/dialogs/dialog_resources.h"

#include <mutex>

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this file-level function.
static void init_tapelift_resources() {
    Q_INIT_RESOURCE(tapelift);
}

namespace tapelift::dialogs {

void ensure_resources() {
    static std::once_flag once;
    std::call_once(once, init_tapelift_resources);
}

QString picture_path(const QString& name) {
    return QStringLiteral(":/tapelift/%1.svg").arg(name);
}

QIcon picture(const QString& name) {
    ensure_resources();
    return QIcon(picture_path(name));
}

}  // namespace tapelift::dialogs
