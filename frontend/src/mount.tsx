import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import App from "./App";
import { afterFrameShown } from "./lib/afterFirstFrame";

// Rendered in one go, so the static frame is replaced by the whole shell in a
// single frame, never by a partly rendered page.
const root = createRoot(document.getElementById("root")!);
flushSync(() => {
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});

// The moment the rendered page is on screen: recorded so start-up can be
// measured from outside. The page's start-up questions wait for it too.
afterFrameShown(() => performance.mark("korvinta:first-paint"));
