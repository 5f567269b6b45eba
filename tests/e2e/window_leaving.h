#pragma once
// The ways a page could take the window, and the bridge with it, to another document:
// each as a script in the page tries it (the WebKitGTK window runs it) and as the web
// view then reports it to its host (the stand-in WebView2 raises that). The window must
// refuse every one: the page stays, and still answers the bridge.
namespace tervan::leaving {

struct attempt {
  const char* what;
  const char* script;
  const char* uri;  // where it leads
  bool newWindow;   // it asks for a window of its own rather than this one's document
};

inline constexpr attempt kAttempts[] = {
    {"a script sets location.href", "location.href = 'https://example.invalid/';", "https://example.invalid/", false},
    {"a link is clicked",
     "(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/link';"
     " document.body.append(a); a.click(); a.remove(); })();",
     "https://example.invalid/link", false},
    {"a link opens a window of its own",
     "(() => { const a = document.createElement('a'); a.href = 'https://example.invalid/blank'; a.target = '_blank';"
     " document.body.append(a); a.click(); a.remove(); })();",
     "https://example.invalid/blank", true},
    {"window.open", "window.open('https://example.invalid/popup');", "https://example.invalid/popup", true},
    {"a form is submitted elsewhere",
     "(() => { const f = document.createElement('form'); f.action = 'https://example.invalid/form'; f.method = 'post';"
     " document.body.append(f); f.submit(); f.remove(); })();",
     "https://example.invalid/form", false},
    {"a data: document", "location.href = 'data:text/html,<p>elsewhere</p>';", "data:text/html,<p>elsewhere</p>",
     false},
    {"about:blank", "location.href = 'about:blank';", "about:blank", false},
    {"a local file", "location.href = 'file:///C:/Windows/win.ini';", "file:///C:/Windows/win.ini", false},
};

}  // namespace tervan::leaving
