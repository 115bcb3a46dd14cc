/*
 * Supplies the pictures compiled into the program and keeps the start parameters that the entry
 * hands over.
 */
#include "site/shell/site_ui.h"

#include <QCoreApplication>
#include <optional>

// The pictures compiled into the program (resources/forms.qrc).
static void InitFormsResource() { Q_INIT_RESOURCE(forms); }

namespace kx {
namespace {
std::optional<QStringList> g_params;
}  // namespace

QPixmap FormPicture(const QString& name) {
  // The static's initializer registers the compiled resources once, on the first call. "close"
  // then reads ":/forms/close.png".
  static const bool init = [] {
    InitFormsResource();
    return true;
  }();
  (void)init;
  return QPixmap(QStringLiteral(":/forms/%1.png").arg(name));
}

QStringList CommandLineParams() {
  if (g_params) return *g_params;
  // Until SetCommandLineParams runs, the parameters are argv without the program name.
  return QCoreApplication::arguments().mid(1);
}

void SetCommandLineParams(const QStringList& params) { g_params = params; }

void SetCommandLineParamsForTesting(const QStringList* params) {
  if (params)
    g_params = *params;
  else
    g_params.reset();
}

}  // namespace kx
