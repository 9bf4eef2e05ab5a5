// Puts the stored colour theme on the document before its first frame, so the
// static frame below is drawn in the right colours. The same rule as
// themeFromStored and applyTheme in src/app/theme.ts: "dark" and "light" as
// stored, anything else (nothing stored: a new user) the system's preference now.
(function () {
  var theme = "light";
  try {
    var stored = null;
    try {
      stored = window.localStorage.getItem("theme");
    } catch (error) {
      stored = null;
    }
    if (stored === "dark" || stored === "light") {
      theme = stored;
    } else {
      theme = window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
    }
  } catch (error) {
    theme = "light";
  }
  var root = document.documentElement;
  root.classList.remove("light", "dark");
  root.classList.add(theme);
  root.style.colorScheme = theme;
})();
