import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import App from "./App";
import "./index.css";

// Rendered at once, before this script ends, so the window's first frame
// already shows the whole shell in its colours instead of an empty page.
const root = createRoot(document.getElementById("root")!);
flushSync(() => {
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});

// The frame after the first render is the first paint of the page: recorded
// so start-up can be measured from outside.
requestAnimationFrame(() => {
  requestAnimationFrame(() => performance.mark("korvinta:first-paint"));
});
