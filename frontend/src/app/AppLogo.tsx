import { useTheme } from "./ThemeProvider";

/** The application mark, light or dark with the theme. */
export function AppLogo() {
  const { theme } = useTheme();
  return (
    <img
      src={theme === "dark" ? "/logo-dark.svg" : "/logo.svg"}
      alt=""
      aria-hidden="true"
      width={17}
      height={17}
      draggable={false}
      className="pointer-events-none size-[17px] shrink-0"
    />
  );
}
