const DARK_QUERY = "(prefers-color-scheme: dark)";

/** Puts "light" or "dark" on the html element following the system colour scheme. */
export function followSystemColorScheme(root: HTMLElement = document.documentElement): () => void {
  const media = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
  const apply = () => {
    const dark = media?.matches ?? false;
    root.classList.toggle("dark", dark);
    root.classList.toggle("light", !dark);
  };
  apply();
  media?.addEventListener("change", apply);
  return () => media?.removeEventListener("change", apply);
}
