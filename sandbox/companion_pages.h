// The pages the site client's companion programs show, on the web side:
// contact, feedback, network check and the customer-service chat.
#pragma once

#include "sandbox/http_listener.h"

namespace kx::sandbox {

// "/static/contact_us.html", "/static/feedback.html",
// "/static/network_check.html" and "/chat". The chat page gives a visitor
// without a "kxchat_a" cookie a new one.
void AddCompanionPages(HttpListener& web);

}  // namespace kx::sandbox
