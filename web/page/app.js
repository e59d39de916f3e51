// The subject's page: one terminal of 80 x 25 whose bytes go to and come
// from the session's run on the server. Keys are sent when they go down; a
// key held down answers once.
(function () {
  'use strict';

  var Columns = 80;
  var Rows = 25;
  // Below this the characters cannot be read: the window is too small.
  var MinimumFontSize = 8;
  // How long the page keeps trying to reattach after the connection drops.
  var RetryMs = 2000;
  var GiveUpMs = 10 * 60 * 1000;

  var parts = window.location.pathname.split('/');
  // /s/<ID>/<signature>: the socket of the session is /ws/<ID>/<signature>.
  var idPart = parts[2];
  var signature = parts[3];
  var cookieName = 'qw' + signature.slice(0, 16);
  var socketUrl = (window.location.protocol === 'https:' ? 'wss://' : 'ws://') +
      window.location.host + '/ws/' + idPart + '/' + signature;

  var stage = document.getElementById('stage');
  var notice = document.getElementById('notice');
  var term = new Terminal({
    cols: Columns,
    rows: Rows,
    fontSize: 16,
    fontFamily: 'DejaVu Sans Mono, Liberation Mono, Menlo, Consolas, monospace',
    scrollback: 0,
    cursorBlink: false,
    drawBoldTextInBrightColors: false,
    allowTransparency: false
  });
  term.open(document.getElementById('terminal'));
  // For whoever checks the page: the terminal and its rows as shown.
  window.quorvelTerminal = term;
  window.quorvelRows = function () {
    var rows = [];
    var buffer = term.buffer.active;
    for (var y = 0; y < Rows; ++y) {
      var line = buffer.getLine(buffer.viewportY + y);
      rows.push(line ? line.translateToString(true) : '');
    }
    return rows;
  };

  var socket = null;
  var ended = false;
  var tooSmall = false;
  var lostAt = 0;
  var encoder = new TextEncoder();

  function say(text) {
    notice.textContent = text;
    notice.hidden = !text;
  }

  function send(data) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(data);
  }

  function sendSize() {
    var small = tooSmall;
    send(JSON.stringify({type: 'resize', cols: small ? 0 : Columns, rows: small ? 0 : Rows}));
    send(JSON.stringify({type: 'visibility', visible: !document.hidden}));
  }

  // The font that makes 80 x 25 fill the room the window has.
  function fit() {
    var screen = term.element.querySelector('.xterm-screen');
    var size = term.options.fontSize;
    var width = screen.offsetWidth;
    var height = screen.offsetHeight;
    if (width > 0 && height > 0) {
      var scale = Math.min(stage.clientWidth / width, stage.clientHeight / height);
      var next = Math.floor(size * scale * 4) / 4;
      if (Math.abs(next - size) >= 0.25) term.options.fontSize = Math.max(next, 1);
    }
    var wasSmall = tooSmall;
    tooSmall = term.options.fontSize < MinimumFontSize;
    if (tooSmall) {
      say('The screen needs ' + Columns + ' x ' + Rows + '; this window is too small. ' +
          'Please make it larger.');
    } else if (wasSmall && !ended) {
      say('');
    }
    if (tooSmall !== wasSmall) sendSize();
  }

  function keepFocus() {
    if (!ended) term.focus();
  }

  function connect() {
    socket = new WebSocket(socketUrl);
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () {
      lostAt = 0;
      if (!tooSmall) say('');
      sendSize();
      keepFocus();
    };
    socket.onmessage = function (event) {
      if (typeof event.data !== 'string') {
        term.write(new Uint8Array(event.data));
        return;
      }
      var message;
      try {
        message = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (message.type === 'session') {
        document.cookie = cookieName + '=' + message.token + '; path=/ws/; SameSite=Strict' +
            (window.location.protocol === 'https:' ? '; Secure' : '');
      } else if (message.type === 'ended') {
        ended = true;
        window.quorvelEnded = message.how;
        if (message.complete_url) {
          say('The session has ended. Thank you! You are taken back to the study\'s site.');
          window.setTimeout(function () { window.location.assign(message.complete_url); }, 1500);
        } else {
          say('The session has ended. Thank you! You may close this page.');
        }
      } else if (message.type === 'refused') {
        ended = true;
        window.quorvelEnded = 'refused';
        say(message.text);
      }
    };
    socket.onclose = function () {
      socket = null;
      if (ended) return;
      if (lostAt === 0) lostAt = Date.now();
      if (Date.now() - lostAt > GiveUpMs) {
        say('The connection to the study is lost.');
        return;
      }
      say('The connection to the study is lost; trying again ...');
      window.setTimeout(connect, RetryMs);
    };
  }

  // A held key repeats: only its first press answers.
  term.attachCustomKeyEventHandler(function (event) {
    return !event.repeat;
  });
  term.onData(function (data) {
    send(encoder.encode(data));
  });
  term.onBinary(function (data) {
    var bytes = new Uint8Array(data.length);
    for (var i = 0; i < data.length; ++i) bytes[i] = data.charCodeAt(i) & 255;
    send(bytes);
  });

  window.addEventListener('resize', fit);
  window.addEventListener('focus', keepFocus);
  document.addEventListener('click', keepFocus);
  document.addEventListener('visibilitychange', sendSize);
  term.textarea.addEventListener('blur', function () { window.setTimeout(keepFocus, 0); });

  fit();
  fit();
  connect();
})();
