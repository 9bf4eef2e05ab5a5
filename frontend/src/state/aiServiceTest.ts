/**
 * 测试连接 of the AI service card. The try runs in the back end for up to
 * 30 s; its wait and what it came to belong to the page, not to the card,
 * so a user who leaves the 账户 page meanwhile finds them again on coming
 * back. One store per page, like the account store.
 */
import { testResultLine } from "@/lib/aiService";
import { bridge, errorText } from "@/lib/bridge";
import { createContext, useContext, useSyncExternalStore } from "react";

import type { AiServiceTest } from "@/lib/types";

import { createStore } from "./store";

export const TEST_STOPPED_TEXT = "已停止测试";

export interface ServiceTestOutcome {
  ok: boolean;
  text: string;
}

export interface ServiceTestState {
  /** A try is under way and its answer still counts. */
  testing: boolean;
  /** What the last try came to; null before any, or after the form changed. */
  outcome: ServiceTestOutcome | null;
}

export interface ServiceTestStore {
  getSnapshot(): ServiceTestState;
  subscribe(listener: () => void): () => void;
  /** Tries the saved service through `proxy` ("" for none). */
  run(proxy: string): Promise<void>;
  /** Gives the try up: its answer, when it comes, is dropped. */
  stop(): void;
  /**
   * Forgets the shown outcome (what it tried has changed): a try under way
   * is given up as well, since what it tries is no longer what the form
   * says, and its answer is dropped when it comes.
   */
  clear(): void;
}

const IDLE: ServiceTestState = {
  testing: false,
  outcome: null,
};

export function createServiceTestStore(
  testAiService: (proxy: string) => Promise<AiServiceTest> = (proxy) => bridge.testAiService(proxy),
): ServiceTestStore {
  const store = createStore<ServiceTestState>(IDLE);
  /** The try whose answer counts: a stop or a newer try drops the answer of an older one. */
  let current = 0;
  return {
    getSnapshot: store.get,
    subscribe: store.subscribe,
    async run(proxy) {
      const number = ++current;
      store.set({ testing: true, outcome: null });
      let outcome: ServiceTestOutcome;
      try {
        outcome = { ok: true, text: testResultLine(await testAiService(proxy)) };
      } catch (failure) {
        outcome = { ok: false, text: errorText(failure) };
      }
      if (number === current) store.set({ testing: false, outcome });
    },
    stop() {
      current += 1;
      store.set({ testing: false, outcome: { ok: false, text: TEST_STOPPED_TEXT } });
    },
    clear() {
      current += 1;
      store.set({ testing: false, outcome: null });
    },
  };
}

/** The page's one store, made when the script loads. */
export const pageServiceTestStore = createServiceTestStore();

const ServiceTestContext = createContext<ServiceTestStore>(pageServiceTestStore);

/** Lets a part of the page (a test) use another store. */
export const ServiceTestStoreProvider = ServiceTestContext.Provider;

export function useServiceTestStore(): ServiceTestStore {
  return useContext(ServiceTestContext);
}

/** The state of 测试连接; re-renders on every change. */
export function useServiceTest(): ServiceTestState {
  const store = useServiceTestStore();
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}
