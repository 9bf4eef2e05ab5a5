import * as MenubarPrimitive from "@radix-ui/react-menubar";
import { ChevronRight } from "lucide-react";
import * as React from "react";

import { cn } from "@/lib/utils";

/** Which menu of the bar is open ("" for none), for its triggers to read and set. */
interface OpenMenu {
  value: string;
  setValue(value: string): void;
}
const OpenMenuContext = React.createContext<OpenMenu>({ value: "", setValue: () => {} });
/** The value of the menu a trigger belongs to. */
const MenuValueContext = React.createContext("");

/**
 * The bar. It behaves as a desktop menu bar: while one menu is open, moving
 * onto or pressing another menu's title switches to that menu, and a press on
 * the open menu's title closes it.
 */
function Menubar({
  className,
  value: openValue,
  onValueChange,
  ...props
}: Omit<React.ComponentProps<typeof MenubarPrimitive.Root>, "defaultValue">) {
  const [ownValue, setOwnValue] = React.useState("");
  // Held by the bar unless its owner holds it (to open a menu from a key).
  const value = openValue ?? ownValue;
  const setValue = onValueChange ?? setOwnValue;
  const open = React.useMemo(() => ({ value, setValue }), [value, setValue]);
  return (
    <OpenMenuContext.Provider value={open}>
      <MenubarPrimitive.Root
        data-slot="menubar"
        value={value}
        onValueChange={setValue}
        className={cn("flex h-8 items-center gap-1", className)}
        {...props}
      />
    </OpenMenuContext.Provider>
  );
}

function MenubarMenu({ value, ...props }: React.ComponentProps<typeof MenubarPrimitive.Menu>) {
  const ownValue = React.useId();
  const menuValue = value || ownValue;
  return (
    <MenuValueContext.Provider value={menuValue}>
      <MenubarPrimitive.Menu value={menuValue} {...props} />
    </MenuValueContext.Provider>
  );
}

function MenubarTrigger({
  className,
  onPointerEnter,
  onPointerDown,
  ...props
}: React.ComponentProps<typeof MenubarPrimitive.Trigger>) {
  const open = React.useContext(OpenMenuContext);
  const menuValue = React.useContext(MenuValueContext);
  // Whether the menu opened because the pointer came onto its title while
  // another menu was open: the press that follows then keeps it open, where
  // a press on the title of a menu already open closes it.
  const openedOnEntry = React.useRef(false);
  return (
    <MenubarPrimitive.Trigger
      data-slot="menubar-trigger"
      onPointerEnter={(event) => {
        onPointerEnter?.(event);
        openedOnEntry.current = open.value !== "" && open.value !== menuValue;
      }}
      onPointerDown={(event) => {
        onPointerDown?.(event);
        if (event.defaultPrevented || event.button !== 0 || event.ctrlKey) return;
        const closes = open.value === menuValue && !openedOnEntry.current;
        openedOnEntry.current = false;
        if (closes) {
          open.setValue("");
          // Keeps the primitive from opening it again.
          event.preventDefault();
        }
      }}
      className={cn(
        "flex h-7 items-center rounded-md px-2.5 text-[13px] text-muted-foreground outline-none select-none hover:bg-muted hover:text-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50 data-[state=open]:bg-muted data-[state=open]:text-foreground",
        className,
      )}
      {...props}
    />
  );
}

/**
 * A press on a title of the bar while a menu is open is the title's to handle
 * (switching menus, or closing the open one), not a press outside the menu,
 * which would close the bar after the switch.
 */
function keepForTitle(event: { target: EventTarget | null; preventDefault(): void }) {
  if (event.target instanceof Element && event.target.closest('[data-slot="menubar-trigger"]')) {
    event.preventDefault();
  }
}

const menuPanel =
  "z-[60] min-w-52 overflow-hidden rounded-md border border-border bg-popover p-1 text-popover-foreground shadow-md";

function MenubarContent({
  className,
  align = "start",
  alignOffset = -4,
  sideOffset = 6,
  onPointerDownOutside,
  ...props
}: React.ComponentProps<typeof MenubarPrimitive.Content>) {
  return (
    <MenubarPrimitive.Portal>
      <MenubarPrimitive.Content
        data-slot="menubar-content"
        align={align}
        alignOffset={alignOffset}
        sideOffset={sideOffset}
        collisionPadding={8}
        onPointerDownOutside={(event) => {
          onPointerDownOutside?.(event);
          keepForTitle(event);
        }}
        className={cn(menuPanel, className)}
        {...props}
      />
    </MenubarPrimitive.Portal>
  );
}

const menuItem =
  "relative flex h-8 cursor-default items-center gap-2 rounded-sm px-2 text-sm outline-none select-none focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4";

function MenubarItem({ className, ...props }: React.ComponentProps<typeof MenubarPrimitive.Item>) {
  return (
    <MenubarPrimitive.Item
      data-slot="menubar-item"
      className={cn(menuItem, className)}
      {...props}
    />
  );
}

function MenubarSeparator({
  className,
  ...props
}: React.ComponentProps<typeof MenubarPrimitive.Separator>) {
  return (
    <MenubarPrimitive.Separator
      data-slot="menubar-separator"
      className={cn("-mx-1 my-1 h-px bg-border", className)}
      {...props}
    />
  );
}

/** A shortcut label at the right of an item: shown only, the key is handled elsewhere. */
function MenubarShortcut({ className, ...props }: React.ComponentProps<"span">) {
  return (
    <span
      data-slot="menubar-shortcut"
      className={cn("ml-auto pl-4 text-xs tracking-wide text-muted-foreground", className)}
      {...props}
    />
  );
}

const MenubarSub = MenubarPrimitive.Sub;

function MenubarSubTrigger({
  className,
  children,
  ...props
}: React.ComponentProps<typeof MenubarPrimitive.SubTrigger>) {
  return (
    <MenubarPrimitive.SubTrigger
      data-slot="menubar-sub-trigger"
      className={cn(
        menuItem,
        "data-[state=open]:bg-accent data-[state=open]:text-accent-foreground",
        className,
      )}
      {...props}
    >
      {children}
      <ChevronRight className="ml-auto" />
    </MenubarPrimitive.SubTrigger>
  );
}

function MenubarSubContent({
  className,
  onPointerDownOutside,
  ...props
}: React.ComponentProps<typeof MenubarPrimitive.SubContent>) {
  return (
    <MenubarPrimitive.Portal>
      <MenubarPrimitive.SubContent
        data-slot="menubar-sub-content"
        collisionPadding={8}
        onPointerDownOutside={(event) => {
          onPointerDownOutside?.(event);
          keepForTitle(event);
        }}
        className={cn(menuPanel, "min-w-36", className)}
        {...props}
      />
    </MenubarPrimitive.Portal>
  );
}

export {
  Menubar,
  MenubarContent,
  MenubarItem,
  MenubarMenu,
  MenubarSeparator,
  MenubarShortcut,
  MenubarSub,
  MenubarSubContent,
  MenubarSubTrigger,
  MenubarTrigger,
};
