import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import App from "./App";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

// The frame after the first render is the first paint of the page: recorded
// so start-up can be measured from outside.
requestAnimationFrame(() => {
  requestAnimationFrame(() => performance.mark("korvinta:first-paint"));
});
