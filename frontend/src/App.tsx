import { AppShell } from "@/app/AppShell";
import { ThemeProvider } from "@/app/ThemeProvider";
import { PlaybackProvider } from "@/state/playback";
import { StudioProvider } from "@/state/StudioProvider";

/** The page's root: the theme, the studio state, the play position and the window's shell. */
export default function App() {
  return (
    <ThemeProvider>
      <StudioProvider>
        <PlaybackProvider>
          <AppShell />
        </PlaybackProvider>
      </StudioProvider>
    </ThemeProvider>
  );
}
