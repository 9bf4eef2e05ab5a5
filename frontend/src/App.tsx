/** Placeholder root until the application shell takes its place. */
export default function App() {
  return (
    <div className="app-shell flex h-full w-full flex-col items-center justify-center gap-2 bg-background text-foreground">
      <h1 className="text-2xl font-semibold">视频字幕</h1>
      <p className="text-sm text-muted-foreground">Korvinta</p>
    </div>
  );
}
