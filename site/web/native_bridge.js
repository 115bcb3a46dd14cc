// Injected into every frame at document creation. Defines
// window.native_function, which hands each call to the program; the top
// frame owns the web channel, sub-frames pass their calls up to it. Also
// forwards the bodies of requests to zenta addresses, which the program's
// scheme handler cannot read from the request itself.
(function () {
  'use strict';
  if (window.__kxNative) return;
  var BODY_HEADER = 'X-Zenta-Body';
  var isTop = window.top === window;

  // One argument as a tagged entry: ["s", text], ["b", bool], ["i", int32],
  // ["d", number], ["t", ms since 1970], ["e"] for anything else.
  function tag(v) {
    if (typeof v === 'string') return ['s', v];
    if (typeof v === 'boolean') return ['b', v];
    if (typeof v === 'number') {
      if (Number.isInteger(v) && v >= -2147483648 && v <= 2147483647 && !Object.is(v, -0))
        return ['i', v];
      return ['d', v];
    }
    if (Object.prototype.toString.call(v) === '[object Date]') {
      var t = v.getTime();
      return isNaN(t) ? ['e'] : ['t', t];
    }
    return ['e'];
  }

  var bridge = null;
  var calls = [];
  var bodies = [];

  function deliver(entries) {
    if (bridge) bridge.call(entries); else calls.push(entries);
  }
  function deliverBody(url, body, done) {
    if (bridge) bridge.postBody(url, body, function () { done(); });
    else bodies.push([url, body, done]);
  }

  function native_function() {
    var entries = [];
    for (var i = 0; i < arguments.length; i++) entries.push(tag(arguments[i]));
    if (isTop) { deliver(entries); return; }
    try {
      if (window.top.__kxNative) { window.top.__kxNative.deliver(entries); return; }
    } catch (e) { /* another origin: post it */ }
    window.top.postMessage({ __kxNativeCall: entries }, '*');
  }
  window.native_function = native_function;
  Object.defineProperty(window, '__kxNative', {
    value: { deliver: deliver, deliverBody: deliverBody }, enumerable: false
  });

  function isZenta(u) {
    try { return new URL(String(u), document.baseURI).protocol === 'zenta:'; } catch (e) { return false; }
  }
  function absolute(u) { return new URL(String(u), document.baseURI).href; }
  function bodyText(b) {
    if (typeof b === 'string') return b;
    if (b instanceof URLSearchParams) return b.toString();
    return null;
  }

  var xhrOpen = XMLHttpRequest.prototype.open;
  var xhrSend = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.open = function (method, url) {
    this.__kxZenta = isZenta(url);
    return xhrOpen.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    var text = this.__kxZenta ? bodyText(body) : null;
    if (text) {
      try { this.setRequestHeader(BODY_HEADER, encodeURIComponent(text)); } catch (e) { /* not opened */ }
    }
    return xhrSend.apply(this, arguments);
  };

  // Form posts to zenta addresses: the body goes ahead to the program, then
  // the form is submitted as usual.
  var formSubmit = HTMLFormElement.prototype.submit;
  function isZentaPost(form) {
    return String(form.method).toLowerCase() === 'post' && isZenta(form.action) &&
      String(form.enctype).toLowerCase() !== 'multipart/form-data';
  }
  function postForm(form) {
    var body = new URLSearchParams(new FormData(form)).toString();
    var owner = window;
    if (!isTop) {
      try { owner = window.top.__kxNative ? window.top : null; } catch (e) { owner = null; }
    }
    if (!owner) { formSubmit.call(form); return; }
    (owner === window ? deliverBody : owner.__kxNative.deliverBody)(
      absolute(form.action), body, function () { formSubmit.call(form); });
  }
  HTMLFormElement.prototype.submit = function () {
    if (isZentaPost(this)) postForm(this); else formSubmit.call(this);
  };
  // Listening on the window, the last stop of the event: a page handler that
  // cancels the submission has already done so.
  window.addEventListener('submit', function (ev) {
    var form = ev.target;
    if (ev.defaultPrevented || !(form instanceof HTMLFormElement) || !isZentaPost(form)) return;
    ev.preventDefault();
    postForm(form);
  });

  if (!isTop) return;

  window.addEventListener('message', function (ev) {
    var d = ev.data;
    if (d && typeof d === 'object' && Array.isArray(d.__kxNativeCall)) deliver(d.__kxNativeCall);
  });

  /*QWEBCHANNEL_JS*/

  var connecting = false;
  function connect() {
    if (connecting || typeof qt === 'undefined' || !qt.webChannelTransport) return;
    connecting = true;
    new QWebChannel(qt.webChannelTransport, function (channel) {
      bridge = channel.objects.kxnative;
      if (!bridge) return;
      var c = calls, b = bodies;
      calls = []; bodies = [];
      c.forEach(function (entries) { bridge.call(entries); });
      b.forEach(function (item) { deliverBody(item[0], item[1], item[2]); });
    });
  }
  connect();
  document.addEventListener('DOMContentLoaded', connect);
  window.addEventListener('load', connect);
})();
