/**
 * The name of the account service's web site as the page shows it ("正在连接 …").
 * A build may name it (VITE_KORVINTA_ACCOUNT_SITE_NAME, from the same build
 * setting as the back end's messages); otherwise the site's own name.
 */
const configured = (import.meta.env.VITE_KORVINTA_ACCOUNT_SITE_NAME as string | undefined)?.trim();

export const ACCOUNT_SITE_NAME = configured ? configured : "诺奎网";
