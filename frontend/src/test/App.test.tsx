import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";

import App from "@/App";

describe("App", () => {
  it("shows the application's name in a shell that fills the window", () => {
    const { container } = render(<App />);
    expect(screen.getByText("视频字幕")).toBeInTheDocument();
    expect(screen.getByText("Korvinta")).toBeInTheDocument();
    expect(container.firstElementChild).toHaveClass("app-shell", "h-full", "w-full");
  });
});
