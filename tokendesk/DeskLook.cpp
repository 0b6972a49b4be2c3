/*
 * Registers the compiled-in resources, then applies the Fusion style with that style's own palette
 * and a fixed font, so the tool looks the same regardless of the desktop theme.
 */
#include "tokendesk/DeskLook.h"

#include <QApplication>
#include <QFont>
#include <QStyle>
#include <QStyleFactory>

// Outside any namespace, as the resource registration requires.
static void InitDeskResources() { Q_INIT_RESOURCE(tokendesk); }

void ApplyDeskLook(QApplication& app) {
    InitDeskResources();
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // The style's standard palette replaces colours inherited from the desktop.
    app.setPalette(app.style()->standardPalette());
    QFont font(QString::fromLatin1(kDeskFontFamily));
    font.setPixelSize(kDeskFontPixelSize);
    font.setStyleHint(QFont::SansSerif);
    app.setFont(font);
}
