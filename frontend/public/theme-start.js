// Puts the stored colour theme on the document before its first frame, so the
// static frame below is drawn in the right colours. The same rule as
// themeFromStored and applyTheme in src/app/theme.ts: "dark" and "light" as
// stored, "system" the system's preference now, anything else light.
(function () {
  var theme = "light";
  try {
    var stored = window.localStorage.getItem("theme");
    if (stored === "dark" || stored === "light") {
      theme = stored;
    } else if (stored === "system") {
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
