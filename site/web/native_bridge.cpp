/*
 * Converts native_function calls between the page and the program. NativeFunctionScript builds the
 * injected script. TNativeBridge::call turns each tagged argument into an entry through
 * EntryFromTagged and hands the message to Received. DecodeNativeFunction unpacks a message into a
 * command and pre-sized arguments. postBody stores a form body for the scheme to collect.
 */
#include "site/web/native_bridge.h"

#include <QFile>
#include <cmath>
#include <limits>

#include "site/web/vm_scheme.h"
#include "site/web/web_names.h"

namespace kx::web {

QVariant EntryFromTagged(const QVariant& tagged) {
  const QVariantList pair = tagged.toList();
  if (pair.isEmpty()) return {};
  const QString tag = pair[0].toString();
  if (pair.size() < 2) return {};
  const QVariant& v = pair[1];
  bool ok = false;
  // The value's type must match its tag, so ["s", 5] or ["b", "x"] gives an empty entry.
  if (tag == QLatin1String("s") && v.typeId() == QMetaType::QString) return v.toString();
  if (tag == QLatin1String("b") && v.typeId() == QMetaType::Bool) return v.toBool();
  if (tag == QLatin1String("i")) {
    const double d = v.toDouble(&ok);
    // For example 3.0 becomes int 3, while 2.5 or 3e9 stay double.
    if (ok && std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
        d <= std::numeric_limits<int32_t>::max())
      return int(d);
    return ok ? QVariant(d) : QVariant();
  }
  if (tag == QLatin1String("d")) {
    const double d = v.toDouble(&ok);
    return ok ? QVariant(d) : QVariant();
  }
  if (tag == QLatin1String("t")) {
    const double ms = v.toDouble(&ok);
    return ok && std::isfinite(ms) ? QVariant(LocalDayCountFromJsTime(ms)) : QVariant();
  }
  return {};
}

// The caller sizes args beforehand. With args of size 2 and four entries, entries 1 and 2 fill
// args[0] and args[1], and entry 3 is dropped.
bool DecodeNativeFunction(const TProcessMessage& message, QVariant& command, QVariantList& args) {
  if (message.Name.isEmpty() || message.Name != QLatin1String(kNativeFunctionName)) return false;
  if (message.Arguments.isEmpty()) return false;
  if (message.Arguments[0].isValid()) command = message.Arguments[0];
  for (qsizetype i = 1; i < message.Arguments.size(); ++i) {
    if (i - 1 >= args.size()) break;
    if (message.Arguments[i].isValid()) args[i - 1] = message.Arguments[i];
  }
  return true;
}

QWebEngineScript NativeFunctionScript() {
  // Registers the built-in resources so that ":/kxweb/native_bridge.js" can be opened.
  InitBuiltInWebResources();
  QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  QFile bridge(QStringLiteral(":/kxweb/native_bridge.js"));
  channel.open(QIODevice::ReadOnly);
  bridge.open(QIODevice::ReadOnly);
  // The channel's client code is kept inside the bridge's function so that
  // pages see no QWebChannel of ours.
  QString source = QString::fromUtf8(bridge.readAll());
  source.replace(QStringLiteral("/*QWEBCHANNEL_JS*/"), QString::fromUtf8(channel.readAll()));
  QWebEngineScript script;
  script.setName(QStringLiteral("kx-native-function"));
  // Injected at document creation, in the main world and in sub-frames, so native_function exists
  // before any page script runs.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  script.setSourceCode(source);
  return script;
}

void TNativeBridge::call(const QVariantList& tagged) {
  TProcessMessage message;
  message.Name = QString::fromLatin1(kNativeFunctionName);
  message.Arguments.reserve(tagged.size());
  for (const QVariant& t : tagged) message.Arguments << EntryFromTagged(t);
  if (Received) Received(message);
}

bool TNativeBridge::postBody(const QString& url, const QString& body) {
  const QUrl target(url);
  // Only addresses of the program's own scheme are stored; requestStarted collects the body on the
  // POST that follows.
  if (target.scheme() != QLatin1String(kScheme)) return false;
  PutPendingFormBody(target, body.toUtf8());
  return true;
}

}  // namespace kx::web
