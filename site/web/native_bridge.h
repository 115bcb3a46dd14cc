// The page-to-program bridge: every frame of every page has
// window.native_function(command, args...). The injected script converts
// each argument (string, boolean, 32-bit integer, other number, Date as a
// millisecond count, anything else empty), sub-frames hand their calls to
// the top frame, and the top frame sends them over the page's web channel
// to the TNativeBridge of the browser window.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantList>
#include <QWebEngineScript>
#include <functional>

namespace kx::web {

// One call of native_function as the program receives it: the function's
// name and one entry per argument (an invalid QVariant for an empty entry,
// else bool, int, double or QString; a Date is a double day count since
// 1899-12-30, local time).
struct TProcessMessage {
  QString Name;
  QVariantList Arguments;
};

inline constexpr char kNativeFunctionName[] = "native_function";

// The entry of one argument as the page script tags it: ["s", text],
// ["b", bool], ["i", integer], ["d", number], ["t", milliseconds since
// 1970 UTC], ["e"]. Anything malformed is an empty entry.
QVariant EntryFromTagged(const QVariant& tagged);

// The command (entry 0) and the arguments (entry i into args[i - 1]); entries
// beyond args' size are dropped, an empty entry leaves its place unchanged.
// False when the message is not native_function's or has no entry.
bool DecodeNativeFunction(const TProcessMessage& message, QVariant& command, QVariantList& args);

// The profile-wide script that defines native_function in every frame.
QWebEngineScript NativeFunctionScript();

// The object the top frame's script talks to.
class TNativeBridge : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  std::function<void(const TProcessMessage&)> Received;

  // One native_function call: the tagged entries in argument order.
  Q_INVOKABLE void call(const QVariantList& tagged);
  // A form body the page is about to post to a zenta address.
  Q_INVOKABLE bool postBody(const QString& url, const QString& body);
};

}  // namespace kx::web
