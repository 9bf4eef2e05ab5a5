import { AppShell } from "@/app/AppShell";
import { ThemeProvider } from "@/app/ThemeProvider";
import { StudioProvider } from "@/state/StudioProvider";

/** The page's root: the theme, the studio state and the window's shell. */
export default function App() {
  return (
    <ThemeProvider>
      <StudioProvider>
        <AppShell />
      </StudioProvider>
    </ThemeProvider>
  );
}
