import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";

import {
  Menubar,
  MenubarContent,
  MenubarItem,
  MenubarMenu,
  MenubarSub,
  MenubarSubContent,
  MenubarSubTrigger,
  MenubarTrigger,
} from "@/components/ui/menubar";

function Bar() {
  return (
    <div>
      <p>页面</p>
      <Menubar>
        {["文件", "视图", "窗口"].map((name) => (
          <MenubarMenu key={name}>
            <MenubarTrigger>{name}</MenubarTrigger>
            <MenubarContent>
              <MenubarItem>{`${name}项`}</MenubarItem>
              <MenubarSub>
                <MenubarSubTrigger>{`${name}子菜单`}</MenubarSubTrigger>
                <MenubarSubContent>
                  <MenubarItem>{`${name}子项`}</MenubarItem>
                </MenubarSubContent>
              </MenubarSub>
            </MenubarContent>
          </MenubarMenu>
        ))}
      </Menubar>
    </div>
  );
}

const title = (name: string) => screen.getByRole("menuitem", { name });
/** The titles of the menus shown now (a submenu by its own title). */
const shown = () =>
  screen
    .queryAllByRole("menu")
    .map(
      (menu) => document.getElementById(menu.getAttribute("aria-labelledby") ?? "")?.textContent,
    );

describe("the title bar's menu bar under the pointer", () => {
  it("switches to another menu on a click, and closes the open one on a click on its title", async () => {
    const user = userEvent.setup();
    render(<Bar />);
    await user.click(title("文件"));
    expect(shown()).toEqual(["文件"]);
    // The move onto the next title switches already; the press that follows keeps it.
    await user.click(title("视图"));
    expect(shown()).toEqual(["视图"]);
    await user.click(title("窗口"));
    expect(shown()).toEqual(["窗口"]);
    await user.click(title("窗口"));
    expect(shown()).toEqual([]);
    await user.click(title("窗口"));
    expect(shown()).toEqual(["窗口"]);
    await user.click(screen.getByText("页面"));
    expect(shown()).toEqual([]);
  });

  it("switches on a bare press on another title and on a move onto it", async () => {
    const user = userEvent.setup();
    render(<Bar />);
    await user.click(title("文件"));
    // A press with no move before it (the pointer was already there).
    act(() => {
      fireEvent.pointerDown(title("窗口"), { button: 0 });
    });
    expect(shown()).toEqual(["窗口"]);
    await user.hover(title("视图"));
    expect(shown()).toEqual(["视图"]);
  });

  it("switches from an open submenu on a click on another title", async () => {
    const user = userEvent.setup();
    render(<Bar />);
    await user.click(title("文件"));
    await user.click(title("文件子菜单"));
    expect(shown()).toEqual(["文件", "文件子菜单"]);
    await user.click(title("视图"));
    expect(shown()).toEqual(["视图"]);
  });
});
