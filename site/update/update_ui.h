// Small helpers the two updater windows share.
#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

#include "kxhttp/http.h"

namespace kx::update {

// The window's picture: a plain gradient with a title.
QPixmap UpdatePicture(QSize size, const QString& title);
// The windows' size request: user-agent "Mozilla/3.0 (compatible; Indy
// Library)", accept "text/html, */*", redirects not followed, no read
// time-out.
http::Request FormSizeRequest();
// Handles the window messages that are waiting, then sleeps a little.
void PumpMessages();

}  // namespace kx::update
