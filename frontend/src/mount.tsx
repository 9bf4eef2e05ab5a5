import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import App from "./App";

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

// The frame after the render is the first paint of the rendered page:
// recorded so start-up can be measured from outside.
requestAnimationFrame(() => {
  requestAnimationFrame(() => performance.mark("korvinta:first-paint"));
});
