import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import App from "./App";
import { followSystemColorScheme } from "./lib/colorScheme";
import "./index.css";

followSystemColorScheme();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
