/*
 * Runs a ProxyRender to its end in a local event loop and returns the outcome as a plain bool, so
 * the caller can wait for it like an ordinary call. The signals are connected before start(), so
 * that none is missed.
 */
#include "timeline/proxyprogress.h"

#include "app/i18n.h"
#include "media/proxyrender.h"

#include <QEventLoop>
#include <QProgressDialog>

bool renderProxyWithProgress(Engine& engine, QWidget* parent, QString* error)
{
    ProxyRender render(engine);
    QProgressDialog progress(I18n::ui(QStringLiteral("Proxy vorbereiten …")), I18n::ui(QStringLiteral("Abbrechen")), 0, 100, parent);
    progress.setObjectName(QStringLiteral("ProxyProgress"));
    progress.setWindowTitle(QStringLiteral("Create Proxy"));
    progress.setWindowModality(Qt::WindowModal);
    // By default the dialog resets and hides itself once its value reaches 100, which may come
    // before the render has finished.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    QObject::connect(&render, &ProxyRender::labelChanged, &progress, &QProgressDialog::setLabelText);
    QObject::connect(&render, &ProxyRender::progressChanged, &progress, &QProgressDialog::setValue);
    // Cancelling does not leave the loop itself; the loop ends when the render reports `finished`.
    QObject::connect(&progress, &QProgressDialog::canceled, &render, &ProxyRender::cancel);
    bool ok = false;
    QEventLoop loop;
    QObject::connect(&render, &ProxyRender::finished, &loop, [&](bool finishedOk) {
        ok = finishedOk;
        loop.quit();
    });
    if (!render.start()) {
        if (error)
            *error = render.error();
        return false;
    }
    progress.show();
    loop.exec();
    if (!ok && error)
        *error = render.error();
    return ok;
}
